# Installs the README and the host recipes of contrib/ under the docs, with
# the prefix they are written for (/opt/thkestrv) replaced by the one
# installed to, so that the installed copies name where the programs really
# are. Run by cmake --install with README_SOURCE and README_DESTINATION set,
# and CONTRIB_SOURCE and CONTRIB_DESTINATION when there are recipes.
function(install_with_prefix from to written)
  message(STATUS "Installing: ${to}")
  file(READ ${from} text)
  string(REGEX REPLACE "^/opt/thkestrv" "${CMAKE_INSTALL_PREFIX}" prefixed "${written}")
  string(REPLACE "${written}" "${prefixed}" text "${text}")
  file(WRITE ${to} "${text}")
endfunction()

# In the README only the paths of installed files ("/opt/thkestrv/..."):
# "--prefix /opt/thkestrv" stays, as the way to install elsewhere.
install_with_prefix(${README_SOURCE}
                    "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${README_DESTINATION}/README.md"
                    "/opt/thkestrv/")
if(CONTRIB_SOURCE)
  file(GLOB_RECURSE recipes RELATIVE ${CONTRIB_SOURCE} ${CONTRIB_SOURCE}/*)
  foreach(recipe IN LISTS recipes)
    install_with_prefix(${CONTRIB_SOURCE}/${recipe}
                        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CONTRIB_DESTINATION}/${recipe}"
                        "/opt/thkestrv")
  endforeach()
endif()
