# The relay script is compiled into the program and injected into the bridge pages.
kivo_embed(kivo_core bridge_js ${CMAKE_CURRENT_LIST_DIR}/bridge.js)
