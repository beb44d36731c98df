#include "recorder/base/foundation/trace.h"
#include "tests/harness/harness.h"

namespace {

const harness::HarnessCommand kTrace{"trace", "trace <message>", [](harness::Args& args) {
                                       recorder::trace(args.positionals().empty() ? "" : args.positional(0));
                                       recorder::TraceFile::flush();
                                       return 0;
                                     }};

}  // namespace
