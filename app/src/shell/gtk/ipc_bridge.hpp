// Page -> native messages with a reply, through the web view's script message channel "ipc".
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/ipc_dispatch.hpp"

namespace quillory::shell {

inline constexpr const char* ipc_channel_name = "ipc";

struct BridgeEndpoint {
    std::string window_label;
    WebKitWebView* view = nullptr;
    IpcTargets* targets = nullptr;
};

// Registers the channel on `manager` and routes its messages; `endpoint` must outlive the manager.
void connect_ipc_bridge(WebKitUserContentManager* manager, BridgeEndpoint* endpoint);

}  // namespace quillory::shell
