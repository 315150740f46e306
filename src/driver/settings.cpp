/*
 * Defines a global settings object and a reset that opens the date and size bounds fully, turns
 * recursion on and selects standard output.
 */
#include "settings.h"

settings search_settings;

void set_default_settings() {
  search_settings.out_stream = stdout;
  search_settings.list_mode = false;
  search_settings.hidden_only = false;
  search_settings.archive_only = false;
  search_settings.recurse = true;
  search_settings.min_date = 0;
  search_settings.max_date = 0xFFFF;
  search_settings.min_size = 0;
  search_settings.max_size = size_no_limit;
  search_settings.at_line_start = true;
}
