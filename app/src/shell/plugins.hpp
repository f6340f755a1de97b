// Shell commands of the page ("plugin:{service}|{command}"): handlers registered by each service,
// dispatched by the IPC bridge after the allowed-command check.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/router.hpp"

namespace quillory::shell {

struct PluginCall {
    std::string service;  // "dialog"
    std::string command;  // "open"
    nlohmann::json args;  // the call's argument object
    std::string window_label;
    std::shared_ptr<backend::Reply> reply;  // answer once, from any thread
};

// Runs on the main thread; may answer later from any thread.
using PluginHandler = std::function<void(PluginCall call)>;

class PluginRegistry {
public:
    void add(const std::string& service, const std::string& command, PluginHandler handler) {
        handlers_[service + "|" + command] = std::move(handler);
    }
    const PluginHandler* find(const std::string& service, const std::string& command) const {
        auto it = handlers_.find(service + "|" + command);
        return it == handlers_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, PluginHandler> handlers_;
};

}  // namespace quillory::shell
