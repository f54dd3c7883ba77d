#include "storage/Interrupt.h"

namespace interrupt {

volatile std::sig_atomic_t pending = 0;  // NOLINT(*-avoid-non-const-global-variables)

}  // namespace interrupt
