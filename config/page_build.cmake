# Builds the page with npm when page/dist is missing or older than its sources.
#   cmake -DPAGE_DIR=<page folder> -P page_build.cmake
set(dist_index "${PAGE_DIR}/dist/index.html")
file(GLOB_RECURSE page_sources "${PAGE_DIR}/src/*")
foreach(top index.html vite.config.ts tsconfig.json package.json package-lock.json)
  if(EXISTS "${PAGE_DIR}/${top}")
    list(APPEND page_sources "${PAGE_DIR}/${top}")
  endif()
endforeach()
list(FILTER page_sources EXCLUDE REGEX "\\.test\\.ts$")

set(stale FALSE)
if(NOT EXISTS "${dist_index}")
  set(stale TRUE)
else()
  foreach(src IN LISTS page_sources)
    if("${src}" IS_NEWER_THAN "${dist_index}")
      set(stale TRUE)
      break()
    endif()
  endforeach()
endif()
if(NOT stale)
  return()
endif()

find_program(NPM npm)
if(NOT NPM OR NOT EXISTS "${PAGE_DIR}/node_modules")
  if(EXISTS "${dist_index}")
    message(WARNING "page/dist is older than the page's sources, but npm or page/node_modules is missing: "
                    "embedding the existing build. Run scripts/install-deps to rebuild the page.")
    return()
  endif()
  message(FATAL_ERROR "The page has not been built (page/dist/index.html is missing) and cannot be built here: "
                      "npm or page/node_modules is missing. Run scripts/install-deps (it runs npm ci in page/), "
                      "then build again.")
endif()
message(STATUS "Building the page (npm run build in ${PAGE_DIR})")
execute_process(COMMAND "${NPM}" run build WORKING_DIRECTORY "${PAGE_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Building the page failed (npm run build in ${PAGE_DIR}); see the messages above.")
endif()
# vite keeps the sources' timestamps out of dist; mark the build as current.
file(TOUCH_NOCREATE "${dist_index}")
