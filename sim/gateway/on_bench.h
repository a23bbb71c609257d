// SPDX-License-Identifier: MIT
#pragma once
// The gateway as the bench's server makes it when the launcher asks: listening where asked, each
// client with a driver of its own on the bench's board, its calls in the bench's status.
#include <memory>

#include "sim/sharing/server.h"

namespace sim::gateway {

Result<std::unique_ptr<sharing::Gateway>> serveGateway(const sharing::GatewayAsked &asked, sharing::GatewayHost host);

}  // namespace sim::gateway
