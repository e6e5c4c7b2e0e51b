# Writes the role file beside a linked program: its answer to
# "--runtime-role" as "identity", schema 1 and the SHA-256 of the program.
# cmake -DPROGRAM=<path> -P runtime_role.cmake
if(NOT PROGRAM)
  message(FATAL_ERROR "PROGRAM is required")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} --runtime-role
  OUTPUT_VARIABLE identity
  RESULT_VARIABLE status
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT identity MATCHES "^{.*}$")
  message(FATAL_ERROR "${PROGRAM} --runtime-role failed (${status})")
endif()
file(SHA256 ${PROGRAM} digest)
set(temp "${PROGRAM}.runtime.json.tmp")
file(WRITE ${temp} "{\"schema\":1,\"sha256\":\"${digest}\",\"identity\":${identity}}\n")
file(RENAME ${temp} "${PROGRAM}.runtime.json")
