db.txt
