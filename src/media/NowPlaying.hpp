#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

// What one station is playing, as the relay learns it: its state, the
// current title, the station's ICY name, genre and bitrate, and the last
// titles played. Written by the station's relay thread, read by the
// now-playing routes on the connection threads; every change bumps a
// version that event-stream readers wait on.
namespace zavora {

class NowPlaying {
 public:
  static constexpr std::size_t kHistorySize = 10;

  explicit NowPlaying(std::string url) : url_(std::move(url)) {}

  // "connecting", "playing", "reconnecting", "failed", "stopped"; `error`
  // is kept for "failed" and cleared otherwise.
  // `failure`, for state "failed": what kind of failure it was ("offline",
  // "not-found", "refused", "not-audio", "timeout", "reset", "server"),
  // answered as `failure` so that a page knows whether trying again helps.
  void SetState(std::string_view state, std::string_view error = {}, std::string_view failure = {});
  void SetStation(const std::string &name, const std::string &genre, int bitrate);
  // A new title (UTF-8, cleaned); the same title again changes nothing. It
  // goes to the front of the history, which keeps the last kHistorySize.
  void SetTitle(const std::string &title);
  // Ends every wait for good: the relay is shutting down.
  void Close();

  // The now-playing answer: {"ok":true,"url":...,"state":...,"title":...,
  // "artist":...,"song":...,"name":...,"genre":...,"bitrate":...,
  // "error":...,"history":[{"title","artist","song","at"}]}.
  std::string Json() const;
  std::string State() const;
  std::string Title() const;

  // Waits up to `wait_ms` for a version other than `seen`; true (and `seen`
  // updated) when there is one. False at once once closed.
  bool WaitForChange(std::uint64_t &seen, std::uint64_t wait_ms);
  bool Closed() const;

 private:
  struct Played {
    std::string title;
    std::int64_t at = 0;  // Unix seconds when it started
  };

  // Caller holds lock_.
  void Changed();

  const std::string url_;
  mutable std::mutex lock_;  // guards every member below
  std::condition_variable changed_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::string state_ = "idle";
  std::string error_;
  std::string failure_;
  Played current_;
  std::string name_, genre_;
  int bitrate_ = 0;
  std::deque<Played> history_;  // newest first, the current title included
};

}  // namespace zavora
