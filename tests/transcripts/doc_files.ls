loop.txt
notes.txt
