#include "platform/prereq.h"

namespace quarn {

bool is_prereq_runtime_missing() {
    // The prerequisite is Microsoft's runtime, a Windows component: nothing to install here.
    return false;
}

}  // namespace quarn
