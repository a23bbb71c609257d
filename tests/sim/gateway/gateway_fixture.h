// SPDX-License-Identifier: MIT
#pragma once
// What the gateway's tests share: one call of the core channel, its answer read as its result,
// and the bench the gateway serves in real time (its timeouts and lock waits are the client's).
#include <gtest/gtest.h>

#include <memory>

#include "rpc/vxi11.h"
#include "sim/assembly/stations.h"
#include "sim/bus/board.h"
#include "sim/gateway/core.h"

namespace gateway_fixture {

template <typename Result, typename Arguments>
Result called(sim::gateway::Core &core, std::uint32_t procedure, const Arguments &arguments)
{
    const sim::gateway::Core::Answer answer = core.call(procedure, rpc::encode(arguments));
    EXPECT_EQ(answer.how, rpc::Accepted::success);
    const sim::Result<Result> result = rpc::decode<Result>(answer.results);
    EXPECT_TRUE(result.ok()) << result.error;
    return result.ok() ? *result.value : Result{};
}

inline sim::Settings realTime()
{
    sim::Settings settings;
    settings.realTime = true;
    return settings;
}

// The picoammeter of settings at 22 on a board of its own.
inline std::shared_ptr<sim::Board> boardOf(const sim::Settings &settings)
{
    return std::make_shared<sim::Board>(sim::Bus(sim::instrumentStations(settings), settings.power));
}

}  // namespace gateway_fixture
