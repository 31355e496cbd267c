/* Harbour's own pages need no script; plug-in pages link this file, so it is here. */
