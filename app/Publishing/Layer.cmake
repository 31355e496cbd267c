# Publishing: FTP and the online disk (WebDAV) over libcurl, SFTP over libssh2.
if(NOT TARGET PkgConfig::CURL)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
endif()
if(NOT TARGET PkgConfig::SSH2)
  pkg_check_modules(SSH2 REQUIRED IMPORTED_TARGET GLOBAL libssh2)
endif()
# The online disk's multistatus answers are read with libxml2.
if(NOT TARGET PkgConfig::XML2)
  pkg_check_modules(XML2 REQUIRED IMPORTED_TARGET GLOBAL libxml-2.0)
endif()
set(QM_LIBS PkgConfig::CURL PkgConfig::SSH2 PkgConfig::XML2)
# The controller talks to the document through its publishing interface and reads
# the exporter's manifests.
set(QM_DEPENDS Document Export Site Themes)
