#pragma once
// The partition-table parser's entry point for TDisk::scanPartitionTable: reads the disk's partition
// tables, stores the block ranges that hold them (setPartitionTableRanges) and offers every partition
// found to addPartition, in the parser's order. True when a table was found. Until the parser is linked
// in, a weak default finds nothing.

namespace salvor {

class TDisk;

bool ScanPartitionTable(TDisk& disk);

}  // namespace salvor
