# Deployment values of the test flavours (quorvel-probe): same public hosts, the release
# endpoint on loopback (the port is fixed here so the GUI harness can serve it).
include(${CMAKE_CURRENT_LIST_DIR}/release.cmake)
set(QV_TEST_RELEASE_PORT 47801)
set(QV_UPDATE_ENDPOINT "http://127.0.0.1:${QV_TEST_RELEASE_PORT}/api/release/latest")
# The updater key: the pair made at configure time (cmake/UpdaterTestKey.cmake), else a placeholder.
set(QV_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTZDRDFDQjQyOTU5OTRGNApSV1QwbEZrcHRCek5GdGtUV3NONHZ2R3JOUE9NNmR0VDJqYTZ2VjNXZUlmSGRGKzh1Q0xpOUhpMwo=")
if(QV_TEST_UPDATER_PUBKEY)
  set(QV_UPDATER_PUBKEY "${QV_TEST_UPDATER_PUBKEY}")
endif()
