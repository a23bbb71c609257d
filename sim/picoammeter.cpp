// A first picoammeter: it takes commands closed by the execute character X and answers every talk
// with the same plausible reading.
#include "sim/instrument.h"

namespace sim {
namespace {

class CannedPicoammeter final : public Instrument {
public:
    std::string listen(std::string_view bytes) override
    {
        pending_.append(bytes);
        const auto execute = pending_.rfind('X');
        if (execute == std::string::npos)
            return "waiting for X";
        std::string taken = pending_.substr(0, execute + 1);
        pending_.erase(0, execute + 1);
        return "took " + taken;
    }

    Message talk() override { return {"NDCA+3.0000E-10\r\n", "canned reading"}; }

    void clear() override { pending_.clear(); }

private:
    std::string pending_;
};

}  // namespace

std::unique_ptr<Instrument> makePicoammeter() { return std::make_unique<CannedPicoammeter>(); }

}  // namespace sim
