school.txt
