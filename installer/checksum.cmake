# Writes FILE.sha256 as sha256sum does ("HASH  NAME"), so `sha256sum -c` checks the download,
# and prints the installer's size, so that growth shows in every build.
file(SHA256 "${FILE}" hash)
get_filename_component(name "${FILE}" NAME)
file(WRITE "${FILE}.sha256" "${hash}  ${name}\n")
file(SIZE "${FILE}" size)
math(EXPR kib "${size} / 1024")
message(STATUS "${name}: ${size} bytes (${kib} KiB)")
