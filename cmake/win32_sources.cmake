# The Windows host: the host facade, the volume of a Windows drive and the
# drive table.
list(APPEND TRAWLEX_SOURCES
  src/host/win32_convert.cpp src/host/win32_file.cpp src/host/win32_host.cpp src/host/win32_time.cpp
  src/volume/win32/host.cpp src/volume/win32/volume.cpp)
