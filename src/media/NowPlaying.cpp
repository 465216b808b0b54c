/*
 * Holds what one station is playing under a single mutex. Each setter compares against the stored
 * values and only a real change calls Changed, which bumps the version and wakes every waiter.
 * Json renders the state, the current title and the history, splitting each title into artist and
 * song. WaitForChange blocks a reader until the version differs from the one it last saw or Close
 * ends all waiting.
 */
#include "media/NowPlaying.hpp"

#include "common/Text.hpp"
#include "common/Time.hpp"
#include "media/IcyMetadata.hpp"

#include <chrono>

namespace zavora {

namespace {

// Writes the three title members with no surrounding braces or leading comma; each caller adds
// those separators.
void AppendTitleMembers(std::string &out, const std::string &title) {
  TitleParts parts = SplitTitle(title);
  out += "\"title\":" + JsonQuote(title) + ",\"artist\":" + JsonQuote(parts.artist) +
         ",\"song\":" + JsonQuote(parts.song);
}

}  // namespace

// notify_all wakes every reader, and each compares the new version with its own `seen`.
void NowPlaying::Changed() {
  ++version_;
  changed_.notify_all();
}

void NowPlaying::SetState(std::string_view state, std::string_view error, std::string_view failure) {
  std::lock_guard<std::mutex> guard(lock_);
  // The error and failure are kept only for "failed": SetState("playing", "x") stores both as
  // empty.
  std::string new_error = state == "failed" ? std::string(error) : std::string();
  std::string new_failure = state == "failed" ? std::string(failure) : std::string();
  // A repeated identical state returns before Changed, so readers are not woken for nothing.
  if (state_ == state && error_ == new_error && failure_ == new_failure) return;
  state_ = state;
  error_ = std::move(new_error);
  failure_ = std::move(new_failure);
  Changed();
}

void NowPlaying::SetStation(const std::string &name, const std::string &genre, int bitrate) {
  std::lock_guard<std::mutex> guard(lock_);
  if (name_ == name && genre_ == genre && bitrate_ == bitrate) return;
  name_ = name;
  genre_ = genre;
  bitrate_ = bitrate;
  Changed();
}

void NowPlaying::SetTitle(const std::string &title) {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty title still becomes current, with its start time, but is not added to the history.
  if (title == current_.title) return;
  current_ = Played{title, UnixSeconds()};
  if (!title.empty()) {
    history_.push_front(current_);
    // The newest title is at the front, so dropping from the back removes the oldest once the size
    // passes kHistorySize.
    if (history_.size() > kHistorySize) history_.pop_back();
  }
  Changed();
}

void NowPlaying::Close() {
  std::lock_guard<std::mutex> guard(lock_);
  closed_ = true;
  Changed();
}

std::string NowPlaying::Json() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::string out = "{\"ok\":true,\"url\":" + JsonQuote(url_) + ",\"state\":" + JsonQuote(state_) + ",";
  AppendTitleMembers(out, current_.title);
  out += ",\"name\":" + JsonQuote(name_) + ",\"genre\":" + JsonQuote(genre_) +
         ",\"bitrate\":" + std::to_string(bitrate_) + ",\"error\":" + JsonQuote(error_);
  // The failure member appears only when a failure kind was stored, which happens only in state
  // "failed".
  if (!failure_.empty()) out += ",\"failure\":" + JsonQuote(failure_);
  out += ",\"history\":[";
  bool first = true;
  for (const Played &played : history_) {
    if (!first) out += ",";
    first = false;
    out += "{";
    AppendTitleMembers(out, played.title);
    out += ",\"at\":" + std::to_string(played.at) + "}";
  }
  return out + "]}";
}

std::string NowPlaying::State() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

std::string NowPlaying::Title() const {
  std::lock_guard<std::mutex> guard(lock_);
  return current_.title;
}

bool NowPlaying::Closed() const {
  std::lock_guard<std::mutex> guard(lock_);
  return closed_;
}

bool NowPlaying::WaitForChange(std::uint64_t &seen, std::uint64_t wait_ms) {
  std::unique_lock<std::mutex> guard(lock_);
  // The predicate makes the wait ignore spurious wake-ups; the wait also ends when `wait_ms` runs
  // out.
  changed_.wait_for(guard, std::chrono::milliseconds(wait_ms), [&] { return closed_ || version_ != seen; });
  // Rechecked after waking: a timeout with no change gives false, and a closed object gives false
  // even when the version also moved.
  if (closed_ || version_ == seen) return false;
  seen = version_;
  return true;
}

}  // namespace zavora
