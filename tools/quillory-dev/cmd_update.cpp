// update-check / update-install: the program's updater run headless. The options stand in for the
// build settings in this tool only.
#include "command.hpp"
#include "json_out.hpp"

#include "shell/updater/updater.hpp"
#include "shell/updater/updater_build_settings.hpp"

namespace quillory::dev {
namespace {

namespace up = quillory::shell::updater;

// Starts from the build settings, and each of --endpoint, --pubkey and --ca replaces exactly one
// of them.
up::Updater updater_from(const Options& o) {
    auto s = up::build_updater_settings();
    if (o.has("endpoint")) s.endpoint = o.get("endpoint");
    if (o.has("pubkey")) s.pubkey = o.get("pubkey");
    if (o.has("ca")) s.ca_file = o.get("ca");
    return up::Updater(std::move(s), up::running_version());
}

int update_check(const Args& args) {
    // The result is either an error or an optional offer. An error fails the command, and no offer
    // prints the JSON null with exit code 0.
    auto offer = updater_from(parse_options(args)).check();
    if (!offer) return fail(offer.error());
    if (!*offer) {
        print_line("null");
        return 0;
    }
    print_line(JsonObject{}.str("version", (*offer)->version.text).num("rid", 1).text());
    return 0;
}

int update_install(const Args& args) {
    const Options o = parse_options(args);
    // Covers both a missing --target and one given without a value, since either leaves an empty
    // string.
    if (o.get("target").empty()) return fail("update-install needs --target FILE");
    const up::Updater updater = updater_from(o);
    auto offer = updater.check();
    if (!offer) return fail(offer.error());
    // Unlike update-check, having nothing newer on offer is a failure here, because there is
    // nothing to install.
    if (!*offer) return fail("no newer version than " + updater.running().text + " is offered");
    // The offer found just above is what gets downloaded and installed into the target file.
    if (auto done = updater.download_and_install(**offer, o.get("target")); !done) return fail(done.error());
    print_line(JsonObject{}.str("installed", (*offer)->version.text).text());
    return 0;
}

// These objects are built during static initialisation, so both names are in the registry before
// main looks them up.
Register check_cmd{"update-check", update_check};
Register install_cmd{"update-install", update_install};

}  // namespace
}  // namespace quillory::dev
