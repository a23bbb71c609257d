// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 messages (VXI-11 Rev 1.0, appendix B): the three programs, their procedures, and each
// procedure's arguments and results with their fields in wire order, for the gateway and for a
// client of gateways alike (rpc/fields.h writes and reads them).
#include <cstdint>
#include <string>

#include "rpc/fields.h"

namespace rpc::vxi11 {

// The programs: the core channel (found through the portmapper), the abort channel (its port in
// create_link's answer) and the interrupt channel, which the client serves.
inline constexpr std::uint32_t kCoreProgram = 0x0607AF;
inline constexpr std::uint32_t kAbortProgram = 0x0607B0;
inline constexpr std::uint32_t kInterruptProgram = 0x0607B1;
inline constexpr std::uint32_t kVersion = 1;

enum Procedure : std::uint32_t {
    createLink = 10,
    deviceWrite = 11,
    deviceRead = 12,
    deviceReadStb = 13,
    deviceTrigger = 14,
    deviceClear = 15,
    deviceRemote = 16,
    deviceLocal = 17,
    deviceLock = 18,
    deviceUnlock = 19,
    deviceEnableSrq = 20,
    deviceDocmd = 22,
    destroyLink = 23,
    createIntrChan = 25,
    destroyIntrChan = 26,
    // The abort channel's and the interrupt channel's.
    deviceAbort = 1,
    deviceIntrSrq = 30,
};

// Device_ErrorCode.
enum Error : std::int32_t {
    noError = 0,
    syntaxError = 1,
    deviceNotAccessible = 3,
    invalidLinkIdentifier = 4,
    parameterError = 5,
    channelNotEstablished = 6,
    operationNotSupported = 8,
    outOfResources = 9,
    deviceLockedByAnotherLink = 11,
    noLockHeldByThisLink = 12,
    ioTimeout = 15,
    ioError = 17,
    invalidAddress = 21,
    abort = 23,
    channelAlreadyEstablished = 29,
};

// Device_Flags, and the reasons a read ended.
inline constexpr std::int32_t kWaitLock = 1;
inline constexpr std::int32_t kEnd = 8;
inline constexpr std::int32_t kTermCharSet = 128;
inline constexpr std::int32_t kReasonRequestCount = 1;
inline constexpr std::int32_t kReasonTermChar = 2;
inline constexpr std::int32_t kReasonEnd = 4;

// The longest device name taken, and the longest SRQ handle (the spec's opaque handle<40>).
inline constexpr std::size_t kLongestDeviceName = 256;
inline constexpr std::size_t kLongestHandle = 40;
// Data is bounded by the record that carries it.
inline constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    std::string device;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.clientId);
        field(s.lockDevice);
        field(s.lockTimeout);
        field(s.device, kLongestDeviceName);
    }
};

struct CreateLinkResp {
    std::int32_t error = noError;
    std::int32_t lid = 0;
    std::uint32_t abortPort = 0;  // an unsigned short, carried in four bytes
    std::uint32_t maxRecvSize = 0;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
        field(s.lid);
        field(s.abortPort);
        field(s.maxRecvSize);
    }
};

struct DeviceWriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::string data;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.ioTimeout);
        field(s.lockTimeout);
        field(s.flags);
        field(s.data, kAnyLength);
    }
};

struct DeviceWriteResp {
    std::int32_t error = noError;
    std::uint32_t size = 0;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
        field(s.size);
    }
};

struct DeviceReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::int32_t termChar = 0;  // a char, carried in four bytes
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.requestSize);
        field(s.ioTimeout);
        field(s.lockTimeout);
        field(s.flags);
        field(s.termChar);
    }
};

struct DeviceReadResp {
    std::int32_t error = noError;
    std::int32_t reason = 0;
    std::string data;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
        field(s.reason);
        field(s.data, kAnyLength);
    }
};

// The arguments of readstb, trigger, clear, remote and local: lock_timeout before io_timeout here.
struct DeviceGenericParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.flags);
        field(s.lockTimeout);
        field(s.ioTimeout);
    }
};

struct DeviceReadStbResp {
    std::int32_t error = noError;
    std::uint32_t stb = 0;  // an unsigned char, carried in four bytes
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
        field(s.stb);
    }
};

struct DeviceError {
    std::int32_t error = noError;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
    }
};

struct DeviceLockParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.flags);
        field(s.lockTimeout);
    }
};

// The arguments of unlock, destroy_link and abort.
struct DeviceLink {
    std::int32_t lid = 0;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
    }
};

struct DeviceEnableSrqParms {
    std::int32_t lid = 0;
    bool enable = false;
    std::string handle;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.enable);
        field(s.handle, kLongestHandle);
    }
};

struct DeviceDocmdParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t cmd = 0;
    bool networkOrder = false;
    std::int32_t datasize = 0;
    std::string dataIn;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.lid);
        field(s.flags);
        field(s.ioTimeout);
        field(s.lockTimeout);
        field(s.cmd);
        field(s.networkOrder);
        field(s.datasize);
        field(s.dataIn, kAnyLength);
    }
};

struct DeviceDocmdResp {
    std::int32_t error = noError;
    std::string dataOut;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.error);
        field(s.dataOut, kAnyLength);
    }
};

// Where the client serves its interrupt channel.
struct DeviceRemoteFunc {
    std::uint32_t hostAddr = 0;
    std::uint32_t hostPort = 0;
    std::uint32_t progNum = 0;
    std::uint32_t progVers = 0;
    std::uint32_t progFamily = 0;  // 0 TCP, 1 UDP
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.hostAddr);
        field(s.hostPort);
        field(s.progNum);
        field(s.progVers);
        field(s.progFamily);
    }
};

struct DeviceSrqParms {
    std::string handle;
    template <typename Self, typename Field>
    static void fields(Self &s, Field &&field)
    {
        field(s.handle, kLongestHandle);
    }
};

}  // namespace rpc::vxi11
