# The layer graph: every folder of src/ with the folders its code includes.
# The build makes one library of each folder and links it to exactly these;
# the layering test checks every #include against the same lines. A folder
# names only folders declared above it, so the graph cannot hold a cycle.
#
# pc/ is the machine: its rooms sit below pc itself (machine.h, the
# composition root), its test doubles above it. host/ is what the machine
# and the tools share of Linux. Every other folder is the door, which may
# use only the C++ standard library, the folders below it and the machine's
# services.
# A TEST_ONLY folder is linked by the tests alone: no other folder may use it.
# A new folder gets one line here, below everything it includes.

thkestrv_layer(common)
# What the machine and the tools both need of Linux: the table of system
# calls (every call of the machine goes through it), the event loop, TCP
# sockets, whole-file writes, directory names, the rule for following links.
thkestrv_layer(host)
# The wire protocols of a caller's line, pure state machines over the
# libraries named below; the machine's lines and the tools use them.
thkestrv_layer(wire USES common)

thkestrv_layer(pc/chips USES host common)
thkestrv_layer(pc/dos USES host pc/chips common)
thkestrv_layer(pc/host USES host pc/chips pc/dos common)
thkestrv_layer(pc/lines USES host pc/chips pc/host common wire)
thkestrv_layer(pc/screen USES host pc/chips pc/host common)
thkestrv_layer(pc USES host pc/chips pc/dos pc/host pc/lines pc/screen)
# The machine's test doubles and the test machine: for tests alone.
thkestrv_layer(pc/testing TEST_ONLY USES pc pc/chips pc/host pc/screen)

# The bottom of the door: what one visit shares between its subsystems.
thkestrv_layer(state USES common)

thkestrv_layer(files USES common state pc/dos)
thkestrv_layer(serial USES common pc/chips pc/dos pc/screen)
thkestrv_layer(console USES common state files serial pc/chips pc/dos pc/host pc/screen)
thkestrv_layer(caller USES common state files serial pc/dos pc/host pc/screen)
thkestrv_layer(game USES common state caller console files pc/dos pc/host pc/screen)
thkestrv_layer(visit USES common state caller console files game serial pc pc/dos pc/host pc/screen)

# The headers of libraries a folder outside the machine may include beside
# the C++ standard library (none reaches the host: no sockets, no files).
set(thkestrv_library_headers_wire wslay/wslay.h http_parser.h openssl/evp.h openssl/sha.h)
