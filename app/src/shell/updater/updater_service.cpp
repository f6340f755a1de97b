// The "updater" shell commands. Each call runs on its own thread so the window never waits on the
// network; replies may come from any thread.
#include <cstdint>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/services.hpp"
#include "shell/updater/updater.hpp"

namespace quillory::shell {
namespace updater {
namespace {

struct ServiceState {
    std::shared_ptr<const Updater> updater;
    std::filesystem::path target;

    std::mutex offers_mutex;
    std::map<std::uint64_t, Offer> offers;  // rid -> offered update
    std::uint64_t next_rid = 1;

    std::mutex install_mutex;  // one install at a time
};

template <class Work>
void run_detached(const std::shared_ptr<backend::Reply>& reply, Work work) {
    try {
        std::thread([reply, work = std::move(work)]() mutable {
            try {
                work();
            } catch (const std::exception& e) {
                reply->fail(e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        reply->fail(std::string("cannot start the updater thread: ") + e.what());
    }
}

void on_check(const std::shared_ptr<ServiceState>& state, PluginCall call) {
    run_detached(call.reply, [state, reply = call.reply] {
        auto result = state->updater->check();
        if (!result) return reply->fail(result.error());
        if (!*result) return reply->ok("null");
        std::uint64_t rid;
        std::string version = (*result)->version.text;
        {
            std::lock_guard lock(state->offers_mutex);
            rid = state->next_rid++;
            state->offers.emplace(rid, std::move(**result));
        }
        reply->ok(nlohmann::json{{"version", version}, {"rid", rid}}.dump());
    });
}

void on_download_and_install(const std::shared_ptr<ServiceState>& state, PluginCall call) {
    auto rid = call.args.find("rid");
    if (rid == call.args.end() || !rid->is_number_unsigned())
        return call.reply->fail("no update resource id was given");
    const std::uint64_t id = rid->get<std::uint64_t>();
    std::optional<Offer> offer;
    {
        std::lock_guard lock(state->offers_mutex);
        if (auto it = state->offers.find(id); it != state->offers.end()) offer = it->second;
    }
    if (!offer) return call.reply->fail("no update is offered under resource id " + std::to_string(id));

    run_detached(call.reply, [state, id, offer = std::move(*offer), reply = call.reply] {
        std::lock_guard install(state->install_mutex);
        if (auto done = state->updater->download_and_install(offer, state->target); !done)
            return reply->fail(done.error());
        {
            std::lock_guard lock(state->offers_mutex);
            state->offers.erase(id);
        }
        reply->ok("null");
    });
}

}  // namespace

void register_updater_commands(PluginRegistry& plugins, std::shared_ptr<const Updater> updater,
                               std::filesystem::path target) {
    auto state = std::make_shared<ServiceState>();
    state->updater = std::move(updater);
    state->target = std::move(target);
    plugins.add("updater", "check", [state](PluginCall call) { on_check(state, std::move(call)); });
    plugins.add("updater", "download_and_install",
                [state](PluginCall call) { on_download_and_install(state, std::move(call)); });
}

}  // namespace updater

// The restart after an install is the page's own call to the process service, so `process` is not
// needed here. The program path is taken now: once replaced, /proc/self/exe names the old, deleted file.
void register_updater_service(PluginRegistry& plugins, const UpdaterSettings& settings, ProcessControl& process) {
    (void)process;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    updater::register_updater_commands(
        plugins, std::make_shared<const updater::Updater>(settings, updater::running_version()), exe);
}

}  // namespace quillory::shell
