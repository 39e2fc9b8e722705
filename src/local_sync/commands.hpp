#pragma once
// The page's sync commands as the dispatcher calls them, each on a runtime worker with the whole call; the host's
// reply on the thread the page's call arrives on (it never waits there).
namespace shell {
class Invoke;
}

namespace vorlix_lib::local_sync {

void invoke_start_local_sync_server(shell::Invoke& call);
void invoke_stop_local_sync_server(shell::Invoke& call);
void invoke_local_sync_host_reply(shell::Invoke& call);
void invoke_local_sync_host_fail(shell::Invoke& call);
void invoke_local_sync_send_frame(shell::Invoke& call);
void invoke_local_sync_close_client(shell::Invoke& call);
void invoke_get_local_lan_ips(shell::Invoke& call);

}  // namespace vorlix_lib::local_sync
