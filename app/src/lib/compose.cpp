#include "lib/compose.hpp"

#include "device_factor/key_sources.hpp"
#include "kf_webview/plugins/deep_link.hpp"
#include "kf_webview/plugins/fs.hpp"
#include "kf_webview/plugins/opener.hpp"
#include "kf_webview/plugins/single_instance.hpp"
#include "kf_webview/plugins/window_state.hpp"
#include "lib/command_lane.hpp"
#include "lib/deep_link.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "rdp/identity.hpp"

namespace kelpforge_app_lib {

namespace plugins = kf_webview::plugins;

kf_webview::Builder compose(const RunOptions& options) {
  kf_webview::Builder builder;
  builder.plugin(std::make_unique<plugins::OpenerPlugin>())
      .plugin(std::make_unique<plugins::DeepLinkPlugin>())
      .plugin(std::make_unique<plugins::WindowStatePlugin>(plugins::StateFlags::All))
      .plugin(std::make_unique<plugins::FsPlugin>())
      .plugin(std::make_unique<plugins::SingleInstancePlugin>(
          [](kf_webview::AppHandle app, std::vector<std::string> args, std::string cwd) {
            handle_second_instance(app, std::move(args), std::move(cwd));
          },
          plugins::SingleInstanceOptions{options.single_instance_socket}))
      .invoke_handler(dispatch_command)
      .setup(setup_app)
      .on_build([options](kf_webview::AppHandle app) {
        app.manage(std::make_shared<RunOptions>(options));
        app.manage(std::make_shared<kf_platform::SecretStoreChoice>(options.secret_store));
        app.manage(std::make_shared<CommandLanes>());
        // This composition's credential store, one source for the device identity and the
        // device-factor key (this machine has no enclave, so none is tried): what it keeps,
        // both share. One Secret Service connection, and a service that went silent for one
        // command is known to be silent by every other.
        const kf_platform::SecretStoreSource stores(options.secret_store);
        app.manage(std::make_shared<rdp::identity::IdentityStorage>(rdp::identity::identity_storage(stores)));
        app.manage(std::make_shared<device_factor::KeySources>(stores, nullptr));
      });
  return builder;
}

}  // namespace kelpforge_app_lib
