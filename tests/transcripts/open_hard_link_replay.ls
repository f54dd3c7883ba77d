a.txt
b.txt
