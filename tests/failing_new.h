// Makes the next array allocation of the calling thread fail, as when memory
// runs out, so that the decoder's scratch allocation can be refused.
#pragma once

namespace gif_test {

void fail_next_array_new();

}  // namespace gif_test
