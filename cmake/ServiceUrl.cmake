# Checks the compiled-in service address and writes it into a generated header.
if(NOT DAYBRIM_SERVICE_URL MATCHES "^https?://[A-Za-z0-9._~%-]+(:[0-9]+)?/([A-Za-z0-9._~%!$&'()*+,;=:@/-]*/)?$")
  message(FATAL_ERROR
    "DAYBRIM_SERVICE_URL must be an http:// or https:// address of a host, ending in \"/\" "
    "(for example https://archive.example/), not \"${DAYBRIM_SERVICE_URL}\"")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/service_url.hpp.in ${CMAKE_BINARY_DIR}/generated/service_url.hpp @ONLY)
