# Builds for the end-to-end suite talk to a download server that the suite starts on loopback: the
# base URL gets a port fixed per build folder (two checkouts testing at once do not collide), and a CA
# made here on first configure is compiled in. The suite finds the port and the certificates through
# the test's environment (tests/e2e/CMakeLists.txt).
option(QL_E2E_SERVER "Point the launcher at the end-to-end suite's loopback server" OFF)
if(QL_E2E_SERVER)
  string(MD5 ql_dir_hash "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${ql_dir_hash}" 0 4 ql_dir_hash)
  math(EXPR QL_E2E_PORT "20000 + 0x${ql_dir_hash} % 20000")
  set(QL_E2E_TLS_DIR ${CMAKE_BINARY_DIR}/e2e-tls)
  if(NOT EXISTS ${QL_E2E_TLS_DIR}/server.pem)
    find_program(QL_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${QL_E2E_TLS_DIR})
    file(WRITE ${QL_E2E_TLS_DIR}/ext.cnf
      "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    foreach(step
        "req;-x509;-newkey;rsa:2048;-nodes;-days;3650;-subj;/CN=Quarvelin test CA;-addext;basicConstraints=critical,CA:TRUE;-addext;keyUsage=critical,keyCertSign,cRLSign;-keyout;ca.key;-out;ca.pem"
        "req;-newkey;rsa:2048;-nodes;-subj;/CN=127.0.0.1;-keyout;server.key;-out;server.csr"
        "x509;-req;-in;server.csr;-CA;ca.pem;-CAkey;ca.key;-CAcreateserial;-days;3650;-extfile;ext.cnf;-out;server.pem")
      execute_process(COMMAND ${QL_OPENSSL} ${step} WORKING_DIRECTORY ${QL_E2E_TLS_DIR}
        RESULT_VARIABLE ql_openssl_status OUTPUT_QUIET ERROR_QUIET)
      if(NOT ql_openssl_status EQUAL 0)
        message(FATAL_ERROR "openssl failed making the end-to-end certificates in ${QL_E2E_TLS_DIR}")
      endif()
    endforeach()
  endif()
  # Plain variables: they take precedence over the cache entries for this build only.
  set(QL_BASE_URL "https://127.0.0.1:${QL_E2E_PORT}")
  set(QL_CA_FILE ${QL_E2E_TLS_DIR}/ca.pem)
endif()
