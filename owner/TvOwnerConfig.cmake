# find_package(TvOwner) gives the imported target TvOwner::tvowner: the shared owner
# library with its header (tv_owner.h).
include(${CMAKE_CURRENT_LIST_DIR}/TvOwnerTargets.cmake)
