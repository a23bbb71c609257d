#include <cstdio>
#include <cstdlib>
#include <memory>

#include "sim/bus.h"

namespace sim {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The bus the GPIB_SIM_* environment describes, writing its transcript to transcript. Settings that
// cannot be used are named, and leave a bench without board 0 rather than a guess.
std::unique_ptr<Bus> makeProcessBus(std::unique_ptr<std::FILE, FileCloser> &transcript)
{
    Parsed<Settings> settings = readSettings([](const char *name) { return std::getenv(name); });
    if (!settings.value) {
        std::fprintf(stderr, "simulated GPIB driver: %s; board 0 is not available\n", settings.error.c_str());
        return std::make_unique<Bus>(Settings{}, nullptr, nullptr);
    }
    if (!settings.value->transcriptPath.empty()) {
        transcript.reset(std::fopen(settings.value->transcriptPath.c_str(), "wb"));
        if (!transcript) {
            std::fprintf(stderr, "simulated GPIB driver: GPIB_SIM_TRANSCRIPT: cannot write '%s'; board 0 is not available\n",
                         settings.value->transcriptPath.c_str());
            return std::make_unique<Bus>(Settings{}, nullptr, nullptr);
        }
    }
    PicoammeterOptions options;
    options.realTime = settings.value->realTime;
    auto instrument = makePicoammeter(settings.value->circuit, options);
    return std::make_unique<Bus>(std::move(*settings.value), std::move(instrument), transcript.get());
}

}  // namespace

Bus &processBus()
{
    // The transcript outlives the bus that writes to it: statics are destroyed in reverse order.
    static std::unique_ptr<std::FILE, FileCloser> transcript;
    static const std::unique_ptr<Bus> bus = makeProcessBus(transcript);
    return *bus;
}

}  // namespace sim
