// The network log: one row per client of a serving "Threaded Ray Tracer" (address,
// subscription, last commit, share of the image, commits, threads) with an icon for
// its state. The main window refreshes it from its render progress timer; it only
// reads the renderer.
#pragma once

#include "engine/render/network_render.h"

#include <fx.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// The row text of client `index`: seven tab-ended fields. Times in local time
// ("%02d:%02d:%02d"); the share of `weight` (the image's accumulated weight, 0 guarded)
// as "%.2f%%" when the client's weight is above 0. No length limit: the peer name
// comes from the network.
std::string NetworkLogRow(std::size_t index, const Oxel::network::NetworkClient& client, double weight);

// Which icon a row gets: none, active, shut down or question (a client in state 1
// silent for more than 50 s, or in state 0).
enum class NetworkLogIcon { none, active, shut_down, question };
NetworkLogIcon NetworkLogIconOf(const Oxel::network::NetworkClient& client, std::int64_t now);

class dNetworkLog : public FX::FXDialogBox {
    FXDECLARE(dNetworkLog)
public:
    enum { ID_CLIENT_LIST = FX::FXDialogBox::ID_LAST, ID_LAST };

    explicit dNetworkLog(FX::FXWindow* owner);
    ~dNetworkLog() override;
    void create() override;

    // Refills the list from the active ray tracer's client table; the list stays as
    // it is unless that tracer is a "Threaded Ray Tracer".
    void UpdateClients();
    // The rows of a client table (a copy taken under the client lock).
    void ShowClients(const std::vector<Oxel::network::NetworkClient>& clients, double weight, std::int64_t now);

    long onCmdList(FX::FXObject*, FX::FXSelector, void*);

    FX::FXIconList* clientList = nullptr;
    FX::FXIcon* activeIcon = nullptr;
    FX::FXIcon* shutDownIcon = nullptr;
    FX::FXIcon* questionIcon = nullptr;

protected:
    dNetworkLog() = default;
};
