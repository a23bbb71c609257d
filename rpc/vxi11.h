// SPDX-License-Identifier: MIT
#pragma once
// The VXI-11 messages (VXI-11 Rev 1.0, appendix B): the three programs, their procedures, and each
// procedure's arguments and results with their fields in wire order, for the gateway and for a
// client of gateways alike (rpc/fields.h writes and reads them from each kFields).
#include <cstdint>
#include <string>
#include <tuple>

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

// device_docmd's commands.
enum Docmd : std::int32_t {
    sendCommand = 0x020000,
    busStatus = 0x020001,
    atnControl = 0x020002,
    renControl = 0x020003,
    passControl = 0x020004,
    busAddress = 0x02000A,
    ifcControl = 0x020010,
};

// Device_Flags, and the reasons a read ended.
inline constexpr std::int32_t kWaitLock = 1;
inline constexpr std::int32_t kEnd = 8;
inline constexpr std::int32_t kTermCharSet = 128;
inline constexpr std::int32_t kReasonRequestCount = 1;
inline constexpr std::int32_t kReasonTermChar = 2;
inline constexpr std::int32_t kReasonEnd = 4;

// The longest device name taken, and the longest SRQ handle (VXI-11's opaque handle<40>).
inline constexpr std::size_t kLongestDeviceName = 256;
inline constexpr std::size_t kLongestHandle = 40;
// Data is bounded by the record that carries it.
inline constexpr std::size_t kAnyLength = static_cast<std::size_t>(-1);

struct CreateLinkParms {
    std::int32_t clientId = 0;
    bool lockDevice = false;
    std::uint32_t lockTimeout = 0;
    std::string device;
    static constexpr auto kFields =
        std::make_tuple(&CreateLinkParms::clientId, &CreateLinkParms::lockDevice, &CreateLinkParms::lockTimeout,
                        Bounded<CreateLinkParms>{&CreateLinkParms::device, kLongestDeviceName});
};

struct CreateLinkResp {
    std::int32_t error = noError;
    std::int32_t lid = 0;
    std::uint32_t abortPort = 0;  // an unsigned short, carried in four bytes
    std::uint32_t maxRecvSize = 0;
    static constexpr auto kFields = std::make_tuple(&CreateLinkResp::error, &CreateLinkResp::lid,
                                                    &CreateLinkResp::abortPort, &CreateLinkResp::maxRecvSize);
};

struct DeviceWriteParms {
    std::int32_t lid = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::string data;
    static constexpr auto kFields =
        std::make_tuple(&DeviceWriteParms::lid, &DeviceWriteParms::ioTimeout, &DeviceWriteParms::lockTimeout,
                        &DeviceWriteParms::flags, Bounded<DeviceWriteParms>{&DeviceWriteParms::data, kAnyLength});
};

struct DeviceWriteResp {
    std::int32_t error = noError;
    std::uint32_t size = 0;
    static constexpr auto kFields = std::make_tuple(&DeviceWriteResp::error, &DeviceWriteResp::size);
};

struct DeviceReadParms {
    std::int32_t lid = 0;
    std::uint32_t requestSize = 0;
    std::uint32_t ioTimeout = 0;
    std::uint32_t lockTimeout = 0;
    std::int32_t flags = 0;
    std::int32_t termChar = 0;  // a char, carried in four bytes
    static constexpr auto kFields =
        std::make_tuple(&DeviceReadParms::lid, &DeviceReadParms::requestSize, &DeviceReadParms::ioTimeout,
                        &DeviceReadParms::lockTimeout, &DeviceReadParms::flags, &DeviceReadParms::termChar);
};

struct DeviceReadResp {
    std::int32_t error = noError;
    std::int32_t reason = 0;
    std::string data;
    static constexpr auto kFields = std::make_tuple(&DeviceReadResp::error, &DeviceReadResp::reason,
                                                    Bounded<DeviceReadResp>{&DeviceReadResp::data, kAnyLength});
};

// The arguments of readstb, trigger, clear, remote and local: lock_timeout before io_timeout here.
struct DeviceGenericParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    std::uint32_t ioTimeout = 0;
    static constexpr auto kFields = std::make_tuple(&DeviceGenericParms::lid, &DeviceGenericParms::flags,
                                                    &DeviceGenericParms::lockTimeout, &DeviceGenericParms::ioTimeout);
};

struct DeviceReadStbResp {
    std::int32_t error = noError;
    std::uint32_t stb = 0;  // an unsigned char, carried in four bytes
    static constexpr auto kFields = std::make_tuple(&DeviceReadStbResp::error, &DeviceReadStbResp::stb);
};

struct DeviceError {
    std::int32_t error = noError;
    static constexpr auto kFields = std::make_tuple(&DeviceError::error);
};

struct DeviceLockParms {
    std::int32_t lid = 0;
    std::int32_t flags = 0;
    std::uint32_t lockTimeout = 0;
    static constexpr auto kFields =
        std::make_tuple(&DeviceLockParms::lid, &DeviceLockParms::flags, &DeviceLockParms::lockTimeout);
};

// The arguments of unlock, destroy_link and abort.
struct DeviceLink {
    std::int32_t lid = 0;
    static constexpr auto kFields = std::make_tuple(&DeviceLink::lid);
};

struct DeviceEnableSrqParms {
    std::int32_t lid = 0;
    bool enable = false;
    std::string handle;
    static constexpr auto kFields =
        std::make_tuple(&DeviceEnableSrqParms::lid, &DeviceEnableSrqParms::enable,
                        Bounded<DeviceEnableSrqParms>{&DeviceEnableSrqParms::handle, kLongestHandle});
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
    static constexpr auto kFields =
        std::make_tuple(&DeviceDocmdParms::lid, &DeviceDocmdParms::flags, &DeviceDocmdParms::ioTimeout,
                        &DeviceDocmdParms::lockTimeout, &DeviceDocmdParms::cmd, &DeviceDocmdParms::networkOrder,
                        &DeviceDocmdParms::datasize, Bounded<DeviceDocmdParms>{&DeviceDocmdParms::dataIn, kAnyLength});
};

struct DeviceDocmdResp {
    std::int32_t error = noError;
    std::string dataOut;
    static constexpr auto kFields =
        std::make_tuple(&DeviceDocmdResp::error, Bounded<DeviceDocmdResp>{&DeviceDocmdResp::dataOut, kAnyLength});
};

// Where the client serves its interrupt channel.
struct DeviceRemoteFunc {
    std::uint32_t hostAddr = 0;
    std::uint32_t hostPort = 0;
    std::uint32_t progNum = 0;
    std::uint32_t progVers = 0;
    std::uint32_t progFamily = 0;  // 0 TCP, 1 UDP
    static constexpr auto kFields =
        std::make_tuple(&DeviceRemoteFunc::hostAddr, &DeviceRemoteFunc::hostPort, &DeviceRemoteFunc::progNum,
                        &DeviceRemoteFunc::progVers, &DeviceRemoteFunc::progFamily);
};

struct DeviceSrqParms {
    std::string handle;
    static constexpr auto kFields = std::make_tuple(Bounded<DeviceSrqParms>{&DeviceSrqParms::handle, kLongestHandle});
};

}  // namespace rpc::vxi11
