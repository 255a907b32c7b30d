#pragma once
// The probe's commands. Each writes its listing to out and its complaints to err, and returns the exit
// code: 0 done, 1 something could not be read, 2 wrong arguments.

#include <ostream>
#include <string>
#include <vector>

namespace salvor::probe {

// disks IMAGE...: every disk the disk manager lists for the images, and its partitions, one line each:
//   index  first-block  block-count  type  block-size  name
// A disk's index is its place in the list ("0"), a partition's is the disk's and its own ("0.1"); a
// disk's type is its disk type ("Unknown", "CD_DVD"), a partition's its type text ("FAT", "0xCD", a GUID).
int disksCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace salvor::probe
