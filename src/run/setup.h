// The set-up stages of a run, in order. Each says what went wrong itself and
// returns false when the run cannot go on.
#pragma once

#include "run/args.h"
#include "run/run_context.h"

namespace kestrova {

bool resolve_server_bin(const Args& args, const RunTimings& timings, RunContext& ctx);
// The results file's path, and the detail document's when asked for.
bool check_out_path(const Args& args, const RunTimings& timings, RunContext& ctx);
// For --detail: the version, options, host and node binary; a binary that
// cannot be read is recorded as such, and the run goes on.
bool start_run_record(const Args& args, const RunTimings& timings, RunContext& ctx);
bool provide_data_dir(const Args& args, const RunTimings& timings, RunContext& ctx);
bool fix_log_path(const Args& args, const RunTimings& timings, RunContext& ctx);
bool seed_model_cache(const Args& args, const RunTimings& timings, RunContext& ctx);
bool start_stub(const Args& args, const RunTimings& timings, RunContext& ctx);
bool pick_node_address(const Args& args, const RunTimings& timings, RunContext& ctx);
bool start_sampler(const Args& args, const RunTimings& timings, RunContext& ctx);
bool launch_node(const Args& args, const RunTimings& timings, RunContext& ctx);
bool connect_to_node(const Args& args, const RunTimings& timings, RunContext& ctx);
bool configure_node(const Args& args, const RunTimings& timings, RunContext& ctx);
// Fails only for a node that stopped answering: a pipeline that stays gated
// costs the wait.
bool wait_for_pipeline(const Args& args, const RunTimings& timings, RunContext& ctx);
// Fails only for a node that stopped answering: an embedder that is not
// ready costs the wait and a warning.
bool wait_for_embedder(const Args& args, const RunTimings& timings, RunContext& ctx);
bool make_groups_and_tag(const Args& args, const RunTimings& timings, RunContext& ctx);

}  // namespace kestrova
