# The suites that hold on every host, each made by the function named as
# fn(NAME FILES...), the files below tests/: the POSIX build runs them with
# its own suites, the Windows build runs them under Wine.
function(dropnote_portable_suites fn)
  cmake_language(CALL ${fn} text_records_test text/textimage_test.cpp text/codepage_test.cpp)
  cmake_language(CALL ${fn} msgbase_test msgbase/basedir_test.cpp msgbase/config_test.cpp
    msgbase/fileset_test.cpp msgbase/index_test.cpp msgbase/header_test.cpp
    msgbase/textblocks_test.cpp msgbase/exportlist_test.cpp msgbase/writemsg_test.cpp)
  cmake_language(CALL ${fn} posting_test posting/body_test.cpp posting/driver_test.cpp)
  cmake_language(CALL ${fn} frontend_test frontend/frontend_test.cpp)
  cmake_language(CALL ${fn} host_core_test host/core_test.cpp host/result_test.cpp)
endfunction()
