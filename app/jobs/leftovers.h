// What a quit leaves unprocessed, named so that a user can send it again.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrelle::jobs {

struct Unprocessed {
    std::string source;  // as the jobs came: the peer's "host:port", or the editor
    int64_t id = 0;      // its job number, 0 when it had none yet
    int64_t jobs = 1;    // how many such jobs of that source (one when it has a number)
};

// HostOf is the source without its port; the editor's jobs come from "the ZPL editor".
std::string HostOf(std::string_view source);

// NotProcessedNotice is "quit with <n> received jobs not processed: " and each host with its count,
// most first, and the numbers of its jobs that had one: "3 from 127.0.0.1 (job 7), 1 from the
// ZPL editor".
std::string NotProcessedNotice(const std::vector<Unprocessed>& left);

}  // namespace ostrelle::jobs
