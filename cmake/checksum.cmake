# Writes FILE.sha256 as sha256sum does ("HASH  NAME"), so that `sha256sum -c` checks the file,
# and prints the file's size, so that growth shows in every build. NAME is FILE's path from
# BASE, where the steps tell the user to run the check; FILE's own folder without BASE.
#   cmake -DFILE=path [-DBASE=folder] -P checksum.cmake
file(SHA256 "${FILE}" hash)
if(BASE)
  file(RELATIVE_PATH name "${BASE}" "${FILE}")
else()
  get_filename_component(name "${FILE}" NAME)
endif()
file(WRITE "${FILE}.sha256" "${hash}  ${name}\n")
file(SIZE "${FILE}" size)
math(EXPR kib "${size} / 1024")
message(STATUS "${name}: ${size} bytes (${kib} KiB)")
