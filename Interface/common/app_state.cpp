/*
 * Gives the shared variables of the process their starting values and builds the argument array.
 * SetCommandLine copies the strings into storage of its own and points argumentList at them, so
 * pointers taken from it hold only until the next call.
 */
#include "Interface/common/app_state.h"

Oxel::Kernel GlobalKernel;

x::string programFolder;
x::string animationShell;
const char* const libraryFolderSuffix = "/MaterialEditor/Libraries/";
x::string lastLibraryPopupName;

int argumentCount = 0;
char** argumentList = nullptr;
std::string startDirectory;

namespace {
std::vector<std::string> stored_line;
std::vector<char*> stored_pointers;
}  // namespace

void SetCommandLine(const std::vector<std::string>& line) {
    stored_line = line;
    stored_pointers.clear();
    // Taken by reference, because a pointer into a loop copy would dangle once the iteration ends.
    for (std::string& argument : stored_line) stored_pointers.push_back(&argument[0]);
    // Ends the array as main's argv ends, and is not counted: two arguments give three pointers
    // and an argumentCount of 2.
    stored_pointers.push_back(nullptr);
    argumentCount = static_cast<int>(stored_line.size());
    argumentList = stored_pointers.data();
}


bool batchMode = false;
bool batchWindowTitles = false;
std::atomic<bool> crashSaveArmed{true};
std::atomic<bool> keepRendering{true};
bool renderStarted = false;
std::atomic<bool> renderPaused{false};
std::time_t renderStartTime = 0;
unsigned renderElapsedSeconds = 0;
unsigned imageRefreshStep = 1;
unsigned imageRefreshTicks = 0;
unsigned networkLogTicks = 0;
x::string animationOutputName;
std::atomic<bool> animationRendering{false};
std::atomic<unsigned> animationFrame{0};
std::atomic<unsigned> animationFrameCount{0};
bool loadInProgress = false;
bool mergeMode = false;
bool walkthroughPlaying = false;
float walkthroughTime = 0.0f;
unsigned batchStep = 0;
bool batchAnimation = false;
bool showRenderSmallView = true;

int exitStatus = 0;

const char* const ProductTitle = "Quarimond 2008 Tarn Edition";
