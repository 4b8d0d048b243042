#pragma once
// Worlds of the substitute SDK that the tests run in.

namespace mmtest {

// Alpha is the server the module adds; Beta and Gamma are listed from the start.
// Alpha's third camera is disabled.
inline const char kThreeServers[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
user name=guard password=guard cameras=A-CAM-1
camera id=A-CAM-1 name="Gate" codec=mjpeg size=352x288 fps=25
camera id=A-CAM-2 name="Dock" codec=mjpeg size=352x288 fps=25
camera id=A-CAM-3 name="Old" enabled=no
server name="Beta" id=B-01 address=beta:5000 preset=yes
user name=b password=b cameras=*
camera id=B-CAM-1 name="Shop" codec=mjpeg size=176x144 fps=25
server name="Gamma" id=G-01 address=gamma:5000 preset=yes
user name=g password=g cameras=*
camera id=G-CAM-1 name="Yard" codec=mjpeg size=176x144 fps=25
camera id=G-CAM-2 name="Roof" codec=mjpeg size=176x144 fps=25
)";

// One server with cameras of every kind of stream.
inline const char kOneServer[] = R"(
server name="Alpha" id=A-01 address=alpha:5000
user name=admin password=admin cameras=*
user name=guard password=guard cameras=A-CAM-1
user name=nobody password=nobody cameras=NONE
camera id=A-CAM-1 name="Gate" codec=mjpeg size=352x288 fps=25
camera id=A-CAM-2 name="Dock" codec=mpeg4 size=352x288 fps=25 key=10 raw=4 audio=3
camera id=A-CAM-3 name="Quiet" codec=mjpeg size=176x144 fps=25
)";

}  // namespace mmtest
