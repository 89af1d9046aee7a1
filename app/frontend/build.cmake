# Runs one step of the front-end build and stops the build with a clear message when it fails.
if(STEP STREQUAL "install")
  # scripts/install.sh (or another build) may have installed from this very lock file already.
  set(installed "${DIR}/node_modules/.package-lock.json")
  if(EXISTS "${installed}" AND NOT "${DIR}/package-lock.json" IS_NEWER_THAN "${installed}"
     AND NOT "${DIR}/package.json" IS_NEWER_THAN "${installed}")
    return()
  endif()
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "front end: 'npm ci' failed in ${DIR} (${rc}); package-lock.json must match package.json and the npm registry must be reachable.")
  endif()
elseif(STEP STREQUAL "build")
  execute_process(COMMAND "${NPM}" run build -- --outDir "${OUT}" --emptyOutDir
                  WORKING_DIRECTORY "${DIR}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT EXISTS "${OUT}/index.html")
    message(FATAL_ERROR "front end: 'npm run build' failed in ${DIR} (${rc}); see the messages above.")
  endif()
  file(TOUCH "${STAMP}")
else()
  message(FATAL_ERROR "front end: unknown build step '${STEP}'")
endif()
