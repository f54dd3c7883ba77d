fifo.txt
folder.txt
null.txt
socket.txt
t.txt
