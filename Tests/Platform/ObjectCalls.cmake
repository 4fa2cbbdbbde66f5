# Fails unless the object file calls the function: run by ctest with -D NM=... -D OBJECT=... -D SYMBOL=...
execute_process(COMMAND ${NM} --undefined-only ${OBJECT} OUTPUT_VARIABLE undefined RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "nm cannot read ${OBJECT}")
endif()
if(NOT undefined MATCHES "(^|[ \n])${SYMBOL}(\n|$)")
  message(FATAL_ERROR "${OBJECT} does not call ${SYMBOL}")
endif()
