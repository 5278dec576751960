# Read by cpack before it packs: every file in the .deb and the .tar.gz is dated the commit's
# time (SOURCE_DATE_EPOCH, which CPack and dpkg-deb take), so that two builds give the same bytes.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_RSAENCRYPT_EPOCH})
endif()
