#pragma once
// The simulated bench's settings, read from GPIB_SIM_* environment variables. A value that does not
// parse is refused with a message naming the variable; it never turns into a silent default.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/common/circuit.h"
#include "sim/common/result.h"

namespace sim {

// The nth call (counted from 1) of one operation fails with this error code and status bits.
struct Fault {
    std::string op;
    long nth = 0;
    int err = 0;
    int bits = 0;  // added to ERR in the status word
};

// The nth call (counted from 1) of one operation completes as it would, but reports this byte count:
// a driver that lies about what it transferred.
struct Miscount {
    std::string op;
    long nth = 0;
    int count = 0;
};

// Whose status rules the driver follows where the drivers differ: the open Linux driver's library,
// or the vendor's Windows libraries.
enum class Dialect { openDriver, vendor };

#if defined(PICOAMP_GPIB_ABI_LINUX_GPIB)
inline constexpr Dialect kBuildDialect = Dialect::openDriver;
#else
inline constexpr Dialect kBuildDialect = Dialect::vendor;
#endif

struct Settings {
    Circuit circuit;                   // GPIB_SIM_RESISTANCE, GPIB_SIM_OFFSET, GPIB_SIM_NOISE, GPIB_SIM_SEED
    int address = 22;                  // GPIB_SIM_ADDRESS: the instrument's primary address
    bool power = true;                 // GPIB_SIM_POWER: the instrument is switched on; off, the bus
                                       // has no powered device and takes no command bytes
    std::vector<Fault> faults;         // GPIB_SIM_FAIL
    std::vector<Miscount> miscounts;   // GPIB_SIM_COUNT
    std::optional<std::string> reply;  // GPIB_SIM_REPLY: what the instrument sends instead of its own
    std::string transcriptPath;        // GPIB_SIM_TRANSCRIPT; empty for none
    std::string benchPath;             // GPIB_SIM_BENCH: a bench file placing the devices; empty: the
                                       // picoammeter alone at its address
    bool realTime = true;              // GPIB_SIM_REAL_TIME: timeouts take their whole period and
                                       // conversions their integration time; off, time is instant
    Dialect dialect = kBuildDialect;   // the status rules of the library this build stands in for
    bool shared = true;                // GPIB_SIM_SHARED: every program of the user on the one bench
                                       // its other settings name; off, a bench of the process's own
    bool sharedMemory = true;          // GPIB_SIM_SHARED_MEMORY: on the shared bench, calls through
                                       // memory shared with its server where the system has it;
                                       // off, through the socket alone
    long idleSeconds = 900;            // GPIB_SIM_IDLE: a shared bench nobody has been attached to for
                                       // this long keeps its state and switches off; 0: never
};

// "ibwrt#4=6/4000,ibonl#1=2": the 4th ibwrt fails with iberr 6 and TIMO, the 1st ibonl with iberr 2.
Result<std::vector<Fault>> parseFaults(std::string_view text);

// "ibrd#1=-2147483648": the 1st ibrd reports that byte count, whatever it read.
Result<std::vector<Miscount>> parseMiscounts(std::string_view text);

// C-style escapes \r \n \0 \\ and \xHH; any other backslash is an error.
Result<std::string> unescape(std::string_view text);

// The whole bench from an environment lookup (getenv, or a table in tests).
using Environment = std::function<const char *(const char *)>;
Result<Settings> readSettings(const Environment &getenv);
// Every name readSettings reads: the settings a launcher may be given.
std::set<std::string> settingNames();

}  // namespace sim
