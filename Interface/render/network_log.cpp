/*
 * Turns the client table of a serving ray tracer into the rows of a list window. Each refresh
 * takes a copy of the table and rebuilds the list from it; a row's text and its icon come from two
 * free functions that need no window, so they can be called with made-up clients and times. The
 * icons are drawn in code once per dialog and shared by the rows, which only point at them, so
 * they must live as long as the rows are shown.
 */
#include "Interface/render/network_log.h"

#include "Interface/common/app_state.h"
#include "Interface/widgets/fit_texts.h"
#include "Interface/common/language.h"
#include "engine/registry/process.h"
#include "modules/ray-tracers/threaded_ray_tracer.h"

#include <cmath>
#include <cstdio>

namespace {

// Wall-clock time of day only, so two times a day apart look the same. The text takes 8 characters
// and the terminator of the 16.
std::string clock_text(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// A 16 x 16 state picture (16 x 15 for the question sign): 0 a green badge with a
// white tick, 1 a red badge with a white cross, 2 a yellow question sign.
FX::FXIcon* state_icon(FX::FXApp* app, int kind) {
    // Magenta marks the see-through pixels: IMAGE_ALPHACOLOR makes the icon treat that colour as
    // transparent, so no visible part of a picture may use it.
    const FX::FXColor clear = FXRGB(255, 0, 255), white = FXRGB(255, 255, 255);
    const int h = kind == 2 ? 15 : 16;
    // With a null pixel pointer, IMAGE_OWNED makes the icon allocate its own buffer, which the
    // loop below fills; IMAGE_KEEP holds on to it after create(). The height must match the 15
    // rows of the question table for kind 2, or question[y] would be read out of range.
    auto* icon = new FX::FXIcon(app, nullptr, clear, FX::IMAGE_OWNED | FX::IMAGE_KEEP | FX::IMAGE_ALPHACOLOR, 16, h);
    FX::FXColor* pixels = icon->getData();
    static const char* const question[15] = {"                ", "     ######     ", "    ########    ",
                                             "   ###    ###   ", "   ###    ###   ", "          ###   ",
                                             "         ###    ", "        ###     ", "       ###      ",
                                             "       ###      ", "       ###      ", "                ",
                                             "       ###      ", "       ###      ", "                "};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 16; ++x) {
            FX::FXColor c = clear;
            // Distances are taken from the middle of the 16 x 16 grid, which lies between pixels 7
            // and 8. The corner (0, 0) is about 10.6 away and stays clear; (1, 7) is about 6.5
            // away and belongs to the badge.
            const float dx = x - 7.5f, dy = y - 7.5f;
            if (kind == 2) {
                if (question[y][x] == '#') c = FXRGB(230, 190, 0);
            } else if (std::sqrt(dx * dx + dy * dy) <= 7.5f) {
                c = kind == 0 ? FXRGB(40, 160, 60) : FXRGB(200, 40, 40);
                // The tick goes down from (4, 8) to (7, 11) and up again to (12, 6). The cross is
                // both diagonals, cut to columns 4 to 11 so that it keeps clear of the badge's
                // rim.
                const bool mark = kind == 0 ? (std::abs(y - (x + 4)) <= 0 && x >= 4 && x <= 7) ||
                                                  (std::abs(y - (18 - x)) <= 0 && x >= 7 && x <= 12)
                                            : (std::abs(x - y) <= 0 || std::abs(x + y - 15) <= 0) && std::fabs(dx) < 4.5f;
                if (mark) c = white;
            }
            pixels[y * 16 + x] = c;
        }
    return icon;
}

}  // namespace

std::string NetworkLogRow(std::size_t index, const Oxel::network::NetworkClient& client, double weight) {
    std::string row = std::to_string(index) + "\t" + client.peer.c_str() + "\t" + clock_text(client.subscribed) + "\t";
    // A client without a commit leaves the field empty, but the tab after it is still added: the
    // list assigns texts to columns by counting tabs.
    if (client.lastCommit != 0) row += clock_text(client.lastCommit);
    row += "\t";
    // A zero, infinite or NaN image weight leaves the share empty rather than printing "inf" or
    // "nan". A client weight of 1 in an image weight of 8 gives "12.50%".
    if (client.totalWeight > 0 && weight != 0 && std::isfinite(weight)) {
        char share[64];
        std::snprintf(share, sizeof share, "%.2f%%", static_cast<double>(static_cast<float>(client.totalWeight / weight) * 100.0f));
        row += share;
    }
    row += "\t" + std::to_string(client.commits) + "\t" + std::to_string(client.threads) + "\t";
    return row;
}

NetworkLogIcon NetworkLogIconOf(const Oxel::network::NetworkClient& client, std::int64_t now) {
    switch (client.state) {
        case 0: return NetworkLogIcon::question;
        case 1:
            // A silence of exactly 50 s still counts as active, 51 s does not. The comparison is
            // unsigned, so a lastSeen later than now becomes a huge number and also gives the
            // question icon.
            return static_cast<std::uint64_t>(now - client.lastSeen) > 50 ? NetworkLogIcon::question
                                                                          : NetworkLogIcon::active;
        case 2: return NetworkLogIcon::shut_down;
        default: return NetworkLogIcon::none;
    }
}

FXDEFMAP(dNetworkLog) dNetworkLogMap[] = {
    FXMAPFUNC(FX::SEL_COMMAND, dNetworkLog::ID_CLIENT_LIST, dNetworkLog::onCmdList),
};

FXIMPLEMENT(dNetworkLog, FX::FXDialogBox, dNetworkLogMap, ARRAYNUMBER(dNetworkLogMap))

dNetworkLog::dNetworkLog(FX::FXWindow* owner)
    : FX::FXDialogBox(owner, GetLanguageString(NET_TITLE), FX::DECOR_ALL, 200, 200, 600, 300, 0, 0, 10, 10, 4, 4) {
    clientList = new FX::FXIconList(this, this, ID_CLIENT_LIST,
                                    FX::ICONLIST_SINGLESELECT | FX::ICONLIST_AUTOSIZE | FX::ICONLIST_DETAILED |
                                        FX::LAYOUT_FILL_X | FX::LAYOUT_FILL_Y);
    const FX::FXString headers = GetLanguageString(NET_HEADERS);
    // The language text holds the column titles separated by newlines: n titles have n - 1
    // newlines, hence the + 1. Their order must follow the fields of NetworkLogRow.
    for (FX::FXint i = 0, n = headers.contains('\n') + 1; i < n; ++i) clientList->appendHeader(headers.section('\n', i), nullptr, 84);
    activeIcon = state_icon(getApp(), 0);
    shutDownIcon = state_icon(getApp(), 1);
    questionIcon = state_icon(getApp(), 2);
}

dNetworkLog::~dNetworkLog() {
    delete activeIcon;
    delete shutDownIcon;
    delete questionIcon;
}

// An icon needs its own create() before it can be drawn, and that needs the display connection the
// base call relies on, so the base comes first.
void dNetworkLog::create() {
    FX::FXDialogBox::create();
    activeIcon->create();
    shutDownIcon->create();
    questionIcon->create();
    FitWindowToTexts(this);
}

void dNetworkLog::UpdateClients() {
    // Read in place: a render thread may hold the tracer, and handles count their
    // references without atomics.
    Oxel::RayTracer* tracer = GlobalKernel.GetActiveRayTracerHandle()->get();
    // Only this tracer has a client table to copy; the return comes before the list is cleared, so
    // the old rows stay visible.
    if (!(tracer->GetModuleName() == "Threaded Ray Tracer")) return;
    std::vector<Oxel::network::NetworkClient> clients;
    Oxel::CopyNetworkClients(tracer, clients);
    // The time is read once, so all rows of a refresh are judged against the same moment.
    ShowClients(clients, Oxel::RenderImage.shared_weight(), static_cast<std::int64_t>(std::time(nullptr)));
}

void dNetworkLog::ShowClients(const std::vector<Oxel::network::NetworkClient>& clients, double weight,
                              std::int64_t now) {
    // The list is rebuilt rather than updated, so a selection does not survive a refresh.
    clientList->clearItems();
    for (std::size_t i = 0; i < clients.size(); ++i) {
        FX::FXIcon* icon = nullptr;
        switch (NetworkLogIconOf(clients[i], now)) {
            case NetworkLogIcon::active: icon = activeIcon; break;
            case NetworkLogIcon::shut_down: icon = shutDownIcon; break;
            case NetworkLogIcon::question: icon = questionIcon; break;
            case NetworkLogIcon::none: break;
        }
        // The detailed list draws the small icon, which is the third argument; the big one stays
        // null. A null small icon gives a row without a picture.
        clientList->appendItem(NetworkLogRow(i, clients[i], weight).c_str(), nullptr, icon);
    }
}

long dNetworkLog::onCmdList(FX::FXObject*, FX::FXSelector, void*) { return 0; }
