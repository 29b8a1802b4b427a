# Signs one Windows program or library with Authenticode (SHA-256) through osslsigncode, with
# the certificate the environment names at the time of the build:
#   KX_SIGN_PFX             the certificate and its private key, as a PKCS#12 (.pfx) file
#   KX_SIGN_PASSWORD_FILE   a file holding the .pfx file's password, on its first line
#   KX_SIGN_TIMESTAMP_URL   optional: an RFC 3161 time-stamp server; without it the signature
#                           stops being valid when the certificate expires
# None of them is kept in the cache or in any file the build writes, and the password never
# goes onto a command line, where other users' process listings would show it.
#   cmake -DOSSLSIGNCODE=path -DFILE=in [-DOUT=out] -P sign-file.cmake
# Without OUT, FILE is replaced by its signed form. OUT appears only once it is signed whole.
# With CHECK=1 and no FILE it only checks that signing can run.

set(usage "Signing needs a code-signing certificate, named by the environment:
  KX_SIGN_PFX=/path/to/certificate.pfx
  KX_SIGN_PASSWORD_FILE=/path/to/password.txt
  KX_SIGN_TIMESTAMP_URL=http://timestamp.example.com (optional, but without it the signature
                        ends with the certificate)
then run: cmake --build build --target signed")

if(NOT OSSLSIGNCODE)
  message(FATAL_ERROR "Signing needs osslsigncode, which was not found when the build was "
                      "configured: install the Debian package osslsigncode "
                      "(bash scripts/setup.sh does) and configure again.")
endif()
foreach(variable KX_SIGN_PFX KX_SIGN_PASSWORD_FILE)
  if("$ENV{${variable}}" STREQUAL "")
    message(FATAL_ERROR "${variable} is not set. ${usage}")
  endif()
  if(NOT EXISTS "$ENV{${variable}}" OR IS_DIRECTORY "$ENV{${variable}}")
    message(FATAL_ERROR "${variable} names no file: $ENV{${variable}}\n${usage}")
  endif()
endforeach()
if(CHECK AND NOT FILE)
  return()
endif()

if(NOT OUT)
  set(OUT "${FILE}")
endif()
set(timestamp)
if(NOT "$ENV{KX_SIGN_TIMESTAMP_URL}" STREQUAL "")
  set(timestamp -ts "$ENV{KX_SIGN_TIMESTAMP_URL}")
endif()
set(partial "${OUT}.signing")
file(REMOVE "${partial}")
execute_process(
  COMMAND "${OSSLSIGNCODE}" sign -pkcs12 "$ENV{KX_SIGN_PFX}"
          -readpass "$ENV{KX_SIGN_PASSWORD_FILE}" -h sha256
          -n "KX Tolvane filter for Photoshop" ${timestamp}
          -in "${FILE}" -out "${partial}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT status EQUAL 0 OR NOT EXISTS "${partial}")
  file(REMOVE "${partial}")
  message(FATAL_ERROR "osslsigncode could not sign ${FILE} (exit status ${status}):\n${output}")
endif()
file(RENAME "${partial}" "${OUT}")
message(STATUS "Signed ${OUT}")
