# The Windows host: the volume of a Windows drive and the host facade.
list(APPEND TRAWLEX_SOURCES
  src/host/win32_file.cpp
  src/volume/win32/convert.cpp src/volume/win32/host.cpp src/volume/win32/volume.cpp)
