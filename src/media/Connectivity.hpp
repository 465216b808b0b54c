#pragma once

#include <string>
#include <vector>

// Whether this computer can reach the internet at all, asked when a station's
// name did not resolve: a listener who is offline is told so, instead of
// being sent to check an address they never typed.
namespace zavora {

// The names looked up to tell "this station's name is gone" from "nothing
// resolves": ZAVORA_ONLINE_CHECK_HOSTS (names separated by commas) when set,
// else a few names that always exist.
std::vector<std::string> OnlineCheckHosts();

// True when none of OnlineCheckHosts() resolves. Blocks for as long as the
// resolver takes; call it only after a name lookup has already failed.
bool LooksOffline();

}  // namespace zavora
