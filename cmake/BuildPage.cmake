# Builds the page with its own tools into OUT_DIR:
#   cmake -DPAGE_ROOT=<ui folder> -DNPM=<npm> -DOUT_DIR=<folder> -P BuildPage.cmake
# The packages come from the lock file, installed by scripts/setup; the build
# never fetches anything itself.
if(NOT EXISTS ${PAGE_ROOT}/node_modules/.package-lock.json)
  message(FATAL_ERROR "The page's packages are not installed: run scripts/setup "
                      "(or `npm ci` in ${PAGE_ROOT}).")
endif()
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${OUT_DIR} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${PAGE_ROOT}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "Building the page failed (npm run build in ${PAGE_ROOT}).")
endif()
