#include "installation/network.h"

#include "installation/operator_screen.h"
#include "installation/parameter_file.h"
#include "shared/file_utils.h"

namespace pocket {

void _Network() {
    // Before the parameter file is read there is no data directory to wait
    // for: a search of the server's own folder that goes unanswered is asked
    // again without the network-loss window.
    if (data_directory().empty() || FIL_Existe_Rep(data_directory()) == 1) return;
    operator_screen().wait_for_network();
}

}  // namespace pocket
