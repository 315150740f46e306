// The drive table: which letters are drives, the volume behind each, the
// current drive and each drive's current directory.  host::make_drive_table
// (volume/host.h) builds it once at start from the host's state; after
// that it is only read.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "volume/volume.h"

struct drive_table {
  // Volume of drive 1..26 (1 = A); null: no such drive.
  std::array<std::unique_ptr<volume>, 27> volumes;
  // Current directory of each drive, relative to its root, components
  // joined with "\" ("" for the root); has_cwd false when the drive has
  // none (the host's working directory is not on it, or is unknown).
  std::array<std::string, 27> cwd;
  std::array<bool, 27> has_cwd{};
  int current = 3;  // the current drive; 0 when there is none
  // One line each (without its line end) for the settings of the host's
  // environment that could not be used, such as a drive variable naming
  // nothing usable; the driver writes them to standard error before the
  // search.
  std::vector<std::string> notes;
  // The letters whose drive variable is set but names nothing usable (a
  // note says why): an argument that begins with such a letter and a colon
  // is not a name to search for, and ends the run.
  std::array<bool, 27> unusable{};
  // The parent and backing files of the image drives' disk chains, read
  // through a few descriptors (counted in the walk's reserve); once a read
  // found none left (ran_short) the run's answer may lack files.
  reopened_files chain_files;

  const volume* drive(int d) const { return d >= 1 && d <= 26 ? volumes[std::size_t(d)].get() : nullptr; }
  bool exists(int d) const { return drive(d) != nullptr; }
};
