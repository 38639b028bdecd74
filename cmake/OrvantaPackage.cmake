# What is installed beside the program, and the Debian package made of it.
#
# The manual pages and the completion scripts come from the command tree itself:
# orvanta-docs (tools/docs.cpp) links the same library as the program and writes
# them at build time, so they cannot drift from the help.

find_program(ORVANTA_GZIP gzip REQUIRED)

set(ORVANTA_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(orvanta_completions
  ${ORVANTA_DOCS_DIR}/completions/orvanta-cli
  ${ORVANTA_DOCS_DIR}/completions/_orvanta-cli
  ${ORVANTA_DOCS_DIR}/completions/orvanta-cli.fish)

set(ORVANTA_PACKAGE_MAINTAINER "orvanta-cli maintainers <maintainers@orvanta.example>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
# The package's dates (its changelog, the manual pages, the files' times in the
# archive) are those of the last commit, so that two builds of one commit give the
# same bytes. SOURCE_DATE_EPOCH set by the caller wins; outside a checkout the
# dates are the build's own. CMake's TIMESTAMP and CPack both read the variable.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ORVANTA_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE ORVANTA_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_status ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --absolute-git-dir
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE git_dir OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT git_status EQUAL 0)
      unset(ORVANTA_SOURCE_DATE_EPOCH)
    elseif(EXISTS ${git_dir}/logs/HEAD)
      # A new commit configures again, for its date.
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${git_dir}/logs/HEAD)
    endif()
  endif()
endif()
if(ORVANTA_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${ORVANTA_SOURCE_DATE_EPOCH})
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackSourceDate.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "set(ENV{SOURCE_DATE_EPOCH} ${ORVANTA_SOURCE_DATE_EPOCH})\n")
endif()
string(TIMESTAMP orvanta_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP orvanta_page_date "%Y-%m-%d" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${ORVANTA_DOCS_DIR}/changelog @ONLY)

add_executable(orvanta-docs tools/docs.cpp)
target_link_libraries(orvanta-docs PRIVATE orvanta_cmd)
orvanta_target_options(orvanta-docs)

add_custom_command(
  OUTPUT ${ORVANTA_DOCS_DIR}/stamp ${orvanta_completions}
  COMMAND orvanta-docs ${ORVANTA_DOCS_DIR} ${orvanta_page_date}
  COMMAND ${CMAKE_COMMAND} -DDIR=${ORVANTA_DOCS_DIR} -DGZIP=${ORVANTA_GZIP}
          -P ${CMAKE_CURRENT_LIST_DIR}/CompressDocs.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${ORVANTA_DOCS_DIR}/stamp
  DEPENDS orvanta-docs ${ORVANTA_DOCS_DIR}/changelog ${CMAKE_CURRENT_LIST_DIR}/CompressDocs.cmake
  COMMENT "Manual pages and completion scripts from the command tree"
  VERBATIM)
add_custom_target(orvanta_docs ALL DEPENDS ${ORVANTA_DOCS_DIR}/stamp)

# Each shell's folder for completions that a package brings: bash-completion
# loads the file named after the command on first use; Debian's zsh has
# vendor-completions (not site-functions) on its fpath; fish reads
# vendor_completions.d of every XDG data folder.
install(TARGETS orvanta-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${ORVANTA_DOCS_DIR}/man1/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ORVANTA_DOCS_DIR}/completions/orvanta-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${ORVANTA_DOCS_DIR}/completions/_orvanta-cli
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions)
install(FILES ${ORVANTA_DOCS_DIR}/completions/orvanta-cli.fish
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
install(FILES README.md ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${ORVANTA_DOCS_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installing (and packaging) takes what is built; it does not build the tests and
# benchmarks first. `make deb` builds the program and its documents itself.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvanta-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "onboarding tool for the developers of the Orvanta organisation")
set(CPACK_PACKAGE_DESCRIPTION
  "orvanta-cli gets a new developer of the Orvanta GitHub organisation ready to\n"
  "work: it checks that the development tools are installed, creates the\n"
  "workspace folder tree, stores the GitHub personal access token safely, and\n"
  "clones the repositories picked from one of the developer's teams, each into\n"
  "the folder of its area. Its messages are in Brazilian Portuguese.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ORVANTA_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the program links come from dpkg-shlibdeps. libcurl and libsecret
# are opened on first use, so no tool sees them: libcurl is needed for anything
# that talks to GitHub; without libsecret the token goes to the private file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "git, libsecret-1-0")
include(CPack)
