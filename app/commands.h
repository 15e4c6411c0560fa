// The command dispatcher: the three commands the page invokes by name and the
// events through which they answer. Commands reply null; results reach the
// page as events whose Payload carries JSON text.
//
//   populate_profiles          -> "config::s3profiles"  [S3Profile...]
//   index_data                 -> "index::progress"     {"buckets_done":N,"buckets_total":M,
//                                                         "objects":K,"bucket":"name"}
//                                 (with "inventory_date":"YYYY-MM-DD" while the bucket
//                                 is read from its inventory report)
//                                 (reply only when indexing has finished; runs on a
//                                 thread of its own, so other commands are answered
//                                 meanwhile; refused while a run is in progress)
//                                 "index::outcome"            {"finished_at":S|null,"buckets_total":M,
//                                                         "buckets_failed":[{"bucket":"b","page":P,
//                                                         "reason":"..."}],"list_error":"...",
//                                                         "commit_error":"..."}, with, when not
//                                                         empty, "inventory":[{"bucket","date",
//                                                         "stale","objects","skipped_rows"}] and
//                                                         "inventory_notes":[{"bucket","note"}]
//                                 (once, at the end of a run, before the end's "index::status")
//                                 "index::status"       {"running":false,"progress":null}
//                                 (to every page when the run ends, before the reply)
//   indexing_status            -> "index::status"       {"running":B,"progress":P}
//                                 (whether a run goes, and its latest progress
//                                 report or null; for a page loaded mid-run)
//   search {"query": string}   -> "search::complete"    [File...] (from a thread of its own,
//                                                        after the previous search's)
//                                 "search::error"       "Failed to execute query."
//                                 (refused once the program is closing)
#pragma once

#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/indexing/indexing.h"
#include "app/search_manager_holder.h"
#include "app/shell_api.h"

namespace quarvix {

inline constexpr std::string_view EVENT_PROFILES = "config::s3profiles";
inline constexpr std::string_view EVENT_SEARCH_COMPLETE = "search::complete";
inline constexpr std::string_view EVENT_SEARCH_ERROR = "search::error";
inline constexpr std::string_view EVENT_PROGRESS = "index::progress";
inline constexpr std::string_view EVENT_INDEX_STATUS = "index::status";
inline constexpr std::string_view EVENT_OUTCOME = "index::outcome";

inline constexpr std::string_view SEARCH_ERROR_MESSAGE = "Failed to execute query.";
inline constexpr std::string_view INDEXING_IN_PROGRESS =
    "Indexing is already in progress: wait for it to finish before starting it again.";
inline constexpr std::string_view PROGRAM_CLOSING = "The program is closing: the search was not run.";

// What the commands keep from one invocation to the next.
struct CommandContext {
  explicit CommandContext(std::shared_ptr<IndexingJob> indexing);

  std::shared_ptr<IndexingJob> indexing;

  // The latest progress report of the run in progress, shared with the run's
  // callbacks (which may outlive the context).
  struct RunProgress {
    // Guards `latest`, and orders the "index::status" events: held while one
    // is emitted.
    std::mutex mutex;
    std::optional<IndexingProgress> latest;
  };
  std::shared_ptr<RunProgress> progress = std::make_shared<RunProgress>();

  // Ready once the previous search's answer has been emitted (or refused).
  // Each search's emitter waits for it, so answers reach the page in the
  // order of the searches. Touched by the dispatching thread only.
  std::shared_future<void> previous_answer;
};

// Runs one invocation on the calling thread and answers it through
// `request.respond`; index_data answers from its own thread when indexing
// ends. Invocations must come one at a time.
void dispatch_command(const CommandRequest& request, CommandContext& context);

// The dispatcher as the shell's command handler.
CommandHandler make_command_dispatcher(std::shared_ptr<IndexingJob> indexing);

// The profile that index_data lists: $ZANTRO_AWS_PROFILE when it is set and
// valid UTF-8, otherwise "default".
std::string indexing_profile();

}  // namespace quarvix
