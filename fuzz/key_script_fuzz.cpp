// Key scripts as --keys and --keys-file give them: any text either reads, with
// every count in range, or is refused with a message naming the script.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/panel/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    auto steps = host::parse_key_script(script);
    if (!steps) {
        if (steps.error().rfind("key script: ", 0) != 0) std::abort();
        return 0;
    }
    for (const host::ScriptStep& step : *steps) {
        if (step.count > host::kMaxScriptCount || step.token.empty()) std::abort();
        if ((step.kind == host::ScriptStep::Shot || step.kind == host::ScriptStep::Text) && step.text.empty())
            std::abort();
    }
    return 0;
}
