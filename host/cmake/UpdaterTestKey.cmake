# A throwaway minisign key pair for the test flavours, made once per build folder at
# configure time (minisign -G -W: no password). The secret half stays in the build
# folder; tests sign their fixtures with it. The product keeps its configured key.
#   QV_TEST_UPDATER_PUBKEY   Base64 of the public-key file (what test.cmake compiles in)
#   QV_TEST_UPDATER_PUBFILE  the public-key file
#   QV_TEST_UPDATER_SECKEY   the secret-key file
find_program(QV_MINISIGN minisign)
set(qv_key_dir ${CMAKE_BINARY_DIR}/host/updater-test-key)
set(qv_pub ${qv_key_dir}/test.pub)
set(qv_sec ${qv_key_dir}/test.key)
if(NOT QV_MINISIGN)
  message(WARNING "minisign is missing (scripts/setup.sh installs it): the test flavours keep the placeholder update key and the update tests are skipped")
  unset(QV_TEST_UPDATER_PUBKEY CACHE)
  set(QV_TEST_UPDATER_SECKEY "" CACHE INTERNAL "Updater test secret key")
  set(QV_TEST_UPDATER_PUBFILE "" CACHE INTERNAL "Updater test public key")
  return()
endif()
if(NOT EXISTS ${qv_pub} OR NOT EXISTS ${qv_sec})
  file(MAKE_DIRECTORY ${qv_key_dir})
  file(REMOVE ${qv_pub} ${qv_sec})
  execute_process(COMMAND ${QV_MINISIGN} -G -W -p ${qv_pub} -s ${qv_sec}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "minisign could not make the updater test key: ${err}")
  endif()
endif()
execute_process(COMMAND base64 -w0 ${qv_pub} OUTPUT_VARIABLE qv_pub_b64 RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
string(LENGTH "${qv_pub_b64}" qv_len)
if(NOT rc EQUAL 0 OR NOT qv_len EQUAL 152)
  message(FATAL_ERROR "the updater test public key ${qv_pub} is not a 152-character minisign key")
endif()
set(QV_TEST_UPDATER_PUBKEY "${qv_pub_b64}" CACHE INTERNAL "Updater test public key, Base64")
set(QV_TEST_UPDATER_PUBFILE "${qv_pub}" CACHE INTERNAL "Updater test public key file")
set(QV_TEST_UPDATER_SECKEY "${qv_sec}" CACHE INTERNAL "Updater test secret key file")
