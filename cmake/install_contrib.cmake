# Installs the host recipes of contrib/ under the docs, each with the
# prefix it is written for (/opt/thkestrv) replaced by the one installed
# to, so that the installed copies name where the door really is. Run by
# cmake --install with CONTRIB_SOURCE and CONTRIB_DESTINATION set.
file(GLOB_RECURSE recipes RELATIVE ${CONTRIB_SOURCE} ${CONTRIB_SOURCE}/*)
foreach(recipe IN LISTS recipes)
  set(to "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${CONTRIB_DESTINATION}/${recipe}")
  message(STATUS "Installing: ${to}")
  file(READ ${CONTRIB_SOURCE}/${recipe} text)
  string(REPLACE "/opt/thkestrv" "${CMAKE_INSTALL_PREFIX}" text "${text}")
  file(WRITE ${to} "${text}")
endforeach()
